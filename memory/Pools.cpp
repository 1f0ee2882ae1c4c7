/*
 * Defines the two pools of the run; each starts empty from its constructor.
 */
#include "memory/Pools.h"

CVGlobal startupPool;
CVGlobal songPool;
