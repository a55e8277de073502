#!/usr/bin/env bash
# The engine's include graph keeps to its layers (scripts/check-layers.sh):
# no module includes one of a higher layer, and no include cycle spans two.
# The engine binary and the shared directory that CTest passes are not needed.
exec bash "$(dirname "$0")/../scripts/check-layers.sh" "$(dirname "$0")/../src"
