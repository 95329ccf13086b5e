# The test command's environment, sourced inside the root by the test command
# (tools/test-in-root.sh) and the hunt (tools/hunt-in-root.sh), so a case
# hunted runs as the test command runs it: SDL's switches of the user's shell
# cleared, strict runners, the sanitizers' options and Xvfb (`xvfb`, a
# command to put before ctest).

# SDL's switches from the user's shell (tools/root.sh passes them on for the
# program's runs) would change the runners' drivers: the tests choose their
# own, each runner in its CMake entry.
while read -r name; do
    unset "$name"
done < <(compgen -e | grep '^SDL_' || true)
# Inside the test command a runner whose server, font or tool is missing
# fails; a plain run outside it may skip, saying why.
export KX3_TEST_STRICT=1
# The X server must not reset when its last client leaves: a runner that
# connects while it resets is refused ("No available video device"), which
# between the display runners of a mixed run happens now and then.
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

# The sanitizers' options reach only the programs built with them.
# ThreadSanitizer's suppressions cover third-party drivers only; they are in
# the shared folder beside the checkout. clang's sanitizers name the code in
# their reports through LLVM's symboliser (package llvm); without it their
# stacks are bare addresses.
sanitizer_env() {
    local tsan_opts="halt_on_error=1 second_deadlock_stack=1"
    [ ! -f /shared/tsan.supp ] || tsan_opts="$tsan_opts suppressions=/shared/tsan.supp"
    local symbolizer
    symbolizer=$(command -v llvm-symbolizer || true)
    if [ -z "$symbolizer" ]; then
        echo "test: the root has no llvm-symbolizer (package llvm): the sanitizers' stacks would not be named" >&2
        return 1
    fi
    local sym=external_symbolizer_path=$symbolizer
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:$sym
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:$sym
    export LSAN_OPTIONS=suppressions=/src/tools/lsan.supp:print_suppressions=0
    export TSAN_OPTIONS="$tsan_opts"
}
