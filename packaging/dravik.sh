#!/bin/sh
# dravik: starts the program through its launcher, from the folder that holds the launcher,
# its installer and "data"; the launcher starts the program in "data".
cd "$(dirname "$(readlink -f "$0")")/../lib/dravik" && exec ./install
