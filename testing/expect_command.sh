# Sourced by the command-line tests: expect NAME STATUS STDOUT-PATTERN STDERR-PATTERN --
# COMMAND... runs COMMAND, compares its exit status and matches its standard output and
# error against the patterns, prints "ok" or "FAIL" with what it saw, and sets failed=1 on
# a mismatch.
failed=0

expect() {
    local name=$1 want=$2 out_pattern=$3 err_pattern=$4
    shift 5
    local out err status errfile
    errfile=$(mktemp)
    out=$("$@" 2>"$errfile")
    status=$?
    err=$(cat "$errfile")
    rm -f "$errfile"
    if [ "$status" -ne "$want" ] || ! [[ $out =~ $out_pattern ]] || ! [[ $err =~ $err_pattern ]]; then
        echo "FAIL $name: status $status (want $want)"
        echo "  stdout: $out"
        echo "  stderr: $err"
        failed=1
    else
        echo "ok   $name"
    fi
}
