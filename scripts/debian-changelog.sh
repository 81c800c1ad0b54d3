#!/usr/bin/env bash
# Writes the Debian changelog of the package (usr/share/doc/quorvel/changelog.gz before
# compression) from CHANGELOG.md: one entry per released version ("## X.Y.Z - YYYY-MM-DD"),
# newest first, each paragraph and bullet of it one item wrapped at 78 columns. The
# "Unreleased" section is left out: the package carries the version of CMakeLists.txt.
#
#   scripts/debian-changelog.sh CHANGELOG.md PACKAGE "MAINTAINER <mail>" > changelog
set -euo pipefail

changelog=$1
package=$2
maintainer=$3

# One line per item: "V<TAB>version<TAB>date", then "I<TAB>text" for each item of it.
items=$(awk '
    function flush() { if (item != "") print "I\t" item; item = "" }
    /^## / {
        flush()
        released = ($2 ~ /^[0-9]+(\.[0-9]+)*$/ && $3 == "-" && $4 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/)
        if (released) print "V\t" $2 "\t" $4
        next
    }
    !released { next }
    /^### / { flush(); next }
    /^$/ { flush(); next }
    /^- / { flush(); item = substr($0, 3); next }
    { sub(/^ +/, ""); item = (item == "" ? $0 : item " " $0) }
    END { flush() }
' "$changelog")
[[ -n "$items" ]] || { echo "debian-changelog: no released version in $changelog" >&2; exit 1; }

date=
while IFS=$'\t' read -r kind first second; do
    if [[ $kind == V ]]; then
        [[ -z $date ]] || printf '\n -- %s  %s\n\n' "$maintainer" "$date"
        date=$(LC_ALL=C date -u -R -d "$second 12:00:00")
        printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$first"
    else
        fmt -w 76 <<<"$first" | sed -e '1s/^/  * /' -e '2,$s/^/    /'
    fi
done <<<"$items"
printf '\n -- %s  %s\n' "$maintainer" "$date"
