/*
 * Dumps the list by having each non-null element dump itself, in array order.
 */
#include "midi/MidiEventList.h"

#include "midi/MidiEvent.h"

DRAVIK_IMPLEMENT_CLASS(CMidiEventList, CObArray, 9)

void CMidiEventList::Dump(std::string& out) const {
  for (std::size_t i = 0; i < GetSize(); ++i) {
    if (const CObject* event = GetAt(i)) event->Dump(out);
  }
}
