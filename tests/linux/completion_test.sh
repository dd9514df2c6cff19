#!/bin/bash
# The bash completion of prunall, driven as bash drives it: `complete -p`
# names its function, and the function, given the words of a command line,
# offers the options, the values of --interactive= and directories only.
#   $1  the completion file
set -u
completion=$1
fail() {
    echo "FAILED: $*"
    exit 1
}

source "$completion" || fail "cannot source $completion"
[[ $(complete -p prunall) == "complete -o filenames -F _prunall prunall" ]] ||
    fail "complete -p prunall: $(complete -p prunall 2>&1)"

where=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$where"' EXIT
cd "$where" || fail "cannot enter $where"
mkdir alpha "al pha" -- -dash beta
touch also -- -file

# The offers for a command line whose last word is the one being completed,
# sorted, one a line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _prunall
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect "what it is" "offers, one a line" word...
expect() {
    local what=$1 wanted=$2
    shift 2
    local got
    got=$(offers "$@")
    [[ $got == "$wanted" ]] || fail "$what: for '$*' offered [$got], expected [$wanted]"
}

nl=$'\n'
expect "directories only" "al pha${nl}alpha" prunall al
expect "every directory, none with a dot" "-dash${nl}al pha${nl}alpha${nl}beta" prunall ""
expect "a second operand is a directory too" "beta" prunall alpha b
expect "options" "--${nl}--help${nl}--interactive${nl}--interactive=${nl}--verbose${nl}--version${nl}-I${nl}-h${nl}-v" prunall -
expect "long options by a prefix" "--interactive${nl}--interactive=" prunall --inter
expect "verbose" "--verbose" prunall --verb
expect "the values of --interactive= after bash splits at =" "always${nl}once" prunall --interactive =
expect "a value by its prefix" "once" prunall --interactive = o
expect "a value in one word" "--interactive=always" prunall --interactive=a
expect "directories after --" "-dash" prunall -- -
expect "directories after -- and an operand" "-dash" prunall -- alpha -
echo "completion offers what prunall takes"
