#!/usr/bin/env bash
# Runs a test program that ends processes by name (the player's names) in a PID namespace of its
# own, with the /proc of that namespace: the program meets only the processes it started, never a
# player of the machine or another checkout's. As root a PID namespace is enough; an ordinary user
# makes it inside a user namespace that maps the user to itself, so that the program keeps the
# user's own rights. Where neither can be made the program does not run: ctest counts it as
# skipped (exit status 77), and the test reports name the reason.
# Usage: run_in_own_pid_namespace.sh PROGRAM [ARGUMENT...]
set -u
for user in "" "--map-current-user"; do
  if unshare $user --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    # bash stays the namespace's first process: it collects the processes orphaned there (a
    # player that the updater started), and when it ends, everything left in the namespace ends.
    exec unshare $user --pid --fork --mount-proc --kill-child bash -c '"$@"; exit $?' own-pid-namespace "$@"
  fi
done
reason="needs a namespace: no PID namespace of its own can be made here, and the program ends processes by name"
echo "$(basename "$1"): not run: $reason" >&2
case "${GTEST_OUTPUT:-}" in
  xml:*/)
    report="${GTEST_OUTPUT#xml:}$(basename "$1").xml"
    mkdir -p "$(dirname "$report")"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="1">\n  <testsuite name="OwnPidNamespace" tests="1">\n    <testcase name="Program" classname="OwnPidNamespace" result="skipped"><skipped message="%s"/></testcase>\n  </testsuite>\n</testsuites>\n' "$reason" >"$report"
    ;;
esac
exit 77
