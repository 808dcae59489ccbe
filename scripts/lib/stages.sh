# shellcheck shell=bash
# Sourced by the test command: which of its stages ran, and what it says at
# the end. A stage that cannot run (its packages could not be installed, a
# build or package it needs was not made) fails the whole command when it runs
# as root, where everything can be installed; otherwise the stage is named at
# the end and the last line does not claim that everything passed.
#
#   stage_ran <stage>                  a stage ran and passed
#   stage_cannot_run <stage> <reason>  as root: says so and exits with 1;
#                                      otherwise remembers it for the end
#   stages_summary                     the last line: every stage passed, or
#                                      how many ran and which did not

stages_passed=()
stages_not_run=()

stage_ran() {
  stages_passed+=("$1")
}

stage_cannot_run() {
  if [ "$(id -u)" -eq 0 ]; then
    echo "FAILED: the stage \"$1\" cannot run: $2" >&2
    echo "(as root every stage must run: a stage left out is not a pass)" >&2
    exit 1
  fi
  stages_not_run+=("$1 ($2)")
}

stages_summary() {
  local ran=${#stages_passed[@]} total=$((${#stages_passed[@]} + ${#stages_not_run[@]}))
  if [ ${#stages_not_run[@]} -eq 0 ]; then
    echo "All tests passed: all $total stages ran."
    return 0
  fi
  echo "Not every stage ran, so this run does not show that everything works:"
  local stage
  for stage in "${stages_not_run[@]}"; do
    echo "  not run: $stage"
  done
  echo "The tests of $ran of $total stages passed; ${#stages_not_run[@]} did not run (above)."
}
