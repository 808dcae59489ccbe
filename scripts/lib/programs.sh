# shellcheck shell=bash
# The collection's programs as programs.txt at the tree's root lists them, for
# the commands that are run from the root (they cd there first). Plain bash,
# no other tool: the stepping view needs nothing but bash to start.
#
#   programs [lesson|extra]  the programs' names, one a line, in the list's
#                            order: all of them, or those of one kind
#   programs_needing WHAT    those that need WHAT: debug-window (their lines
#                            also go to the debug window), registry, or - (those
#                            that need nothing besides message boxes)
#   program_needs NAME WHAT  whether NAME needs WHAT
#   program_kind NAME        lesson or extra
#   is_program NAME          whether the list names NAME
#   program_words            all the names on one line, for a usage text

# program_lines: each program's line without its note, as four words:
# name folder kind needs.
program_lines() {
  local line name folder kind needs
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    read -r name folder kind needs _ <<<"$line"
    [ -n "$name" ] && echo "$name $folder $kind $needs"
  done <programs.txt
  return 0
}

programs() {
  local name folder kind needs
  while read -r name folder kind needs; do
    if [ -z "${1:-}" ] || [ "$kind" = "$1" ]; then echo "$name"; fi
  done < <(program_lines)
}

programs_needing() {
  local name folder kind needs
  while read -r name folder kind needs; do
    if [[ ",$needs," == *",$1,"* ]]; then echo "$name"; fi
  done < <(program_lines)
}

program_needs() {
  local name folder kind needs
  while read -r name folder kind needs; do
    [ "$name" = "$1" ] && [[ ",$needs," == *",$2,"* ]] && return 0
  done < <(program_lines)
  return 1
}

program_kind() {
  local name folder kind needs
  while read -r name folder kind needs; do
    [ "$name" = "$1" ] && echo "$kind"
  done < <(program_lines)
  return 0
}

is_program() {
  local name
  while read -r name; do
    [ "$name" = "$1" ] && return 0
  done < <(programs)
  return 1
}

program_words() {
  local names
  mapfile -t names < <(programs)
  echo "${names[*]}"
}
