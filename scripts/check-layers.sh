#!/usr/bin/env bash
# The include graph of src/ against the engine's layers. Each module (a .h
# with its .cpp) belongs to one layer; a module may include its own layer
# and the layers below, never one above, so that each layer can be read
# and tested without the ones above it. Reports every include that goes
# upwards, every include cycle that spans layers, and every module that has
# no layer yet (a new module must be given one here). Exits 1 on any.
#
#   scripts/check-layers.sh [source directory, default src/ beside this script]
set -euo pipefail

src=${1:-$(dirname "$0")/../src}

# Lowest first.
layers=(
  "base:      types bitboard misc psqt protocol"
  "board:     position movegen"
  "eval:      material pawns endgame bitbase evaluate"
  "search:    movepick tt thread timeman search tbprobe polybook"
  "front end: uci ucioption settings benchmark main"
)

{
  for i in "${!layers[@]}"; do
    for m in ${layers[$i]#*:}; do echo "layer $m $i ${layers[$i]%%:*}"; done
  done
  for f in "$src"/*.h "$src"/*.cpp; do
    m=$(basename "${f%.*}")
    echo "module $m"
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)\.h".*/\1/p' "$f" |
      while read -r to; do if [[ $to != "$m" ]]; then echo "edge $m $to"; fi; done
  done
} | awk '
  $1 == "layer"  { layer[$2] = $3; n = $4; for (i = 5; i <= NF; i++) n = n " " $i; name[$3] = n }
  $1 == "module" { mod[$2] = 1 }
  $1 == "edge"   { if (!(($2, $3) in edge)) { edge[$2, $3] = 1; out[$2] = out[$2] " " $3 }; mod[$3] = 1 }
  function reach_from(s,    stack, n, u, k, i, v) {
    n = 0; stack[++n] = s
    while (n) {
      u = stack[n--]; k = split(out[u], next_, " ")
      for (i = 1; i <= k; i++) { v = next_[i]; if (!((s, v) in reach)) { reach[s, v] = 1; stack[++n] = v } }
    }
  }
  END {
    bad = 0
    for (m in mod) if (!(m in layer)) { printf "module %s has no layer\n", m; bad = 1 }
    if (bad) exit 1
    for (m in mod) reach_from(m)
    for (key in edge) {
      split(key, e, SUBSEP)
      if (layer[e[1]] < layer[e[2]]) {
        printf "upward include: %s (%s) includes %s (%s)\n", e[1], name[layer[e[1]]], e[2], name[layer[e[2]]]
        bad = 1
      }
    }
    # A cycle that spans layers: a group of modules that all reach each
    # other (a strongly connected component) with members in two layers.
    for (a in mod) {
      first = a; members = ""; mixed = 0
      for (b in mod)
        if (b == a || (((a, b) in reach) && ((b, a) in reach))) {
          if (b < first) first = b
          members = members " " b "(" name[layer[b]] ")"
          if (layer[b] != layer[a]) mixed = 1
        }
      if (mixed && first == a) { printf "cycle across layers:%s\n", members; bad = 1 }
    }
    if (!bad) print "layers: no upward include, no cycle across layers"
    exit bad
  }'
