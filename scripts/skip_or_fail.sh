# shellcheck shell=bash
# The one way in which a leg of scripts/test.sh, or a part of one, that cannot run here says so
# (sourced by the scripts of the legs): it is skipped, its reason printed, and named again in
# the run's summary (the file OBJECTS2D_SKIPS, which scripts/test.sh gives each leg); in CI
# (CI=true) it fails the leg instead.
skip_or_fail() {  # what is skipped, why
  if [ "${CI:-}" = true ]; then
    echo "$1: in CI nothing is skipped, but here: $2" >&2
    exit 1
  fi
  echo "$1 skipped: $2"
  [ -z "${OBJECTS2D_SKIPS:-}" ] || echo "$1 skipped: $2" >>"$OBJECTS2D_SKIPS"
}
