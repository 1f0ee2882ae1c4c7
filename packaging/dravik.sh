#!/bin/sh
# dravik: without arguments, starts the demo through the launcher, from the folder that holds
# the launcher, its installer and "data" (the launcher starts the program in "data"). With
# arguments (a song file), runs the program itself in the current folder.
package="$(dirname "$(readlink -f "$0")")/../lib/dravik"
if [ $# -gt 0 ]; then
  exec "$package/data/dravik" "$@"
fi
cd "$package" && exec ./install
