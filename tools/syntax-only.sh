#!/bin/sh
# A compiler launcher for targets compiled for their diagnostics alone: runs
# the compile command with -fsyntax-only (the compiler still writes its
# dependency file) and leaves an empty object where the command names one, so
# the build tool counts the step done until a source or header changes.
out=
prev=
for arg; do
    [ "$prev" != -o ] || out=$arg
    prev=$arg
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : >"$out"
