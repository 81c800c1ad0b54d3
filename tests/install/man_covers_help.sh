#!/usr/bin/env bash
# The manual pages keep up with the programs: every option that `--help` shows (of quorvel-cli
# and each of its verbs, and of quorvel) and every rule type's name stands in the page, and the
# pages, the metainfo and the CHANGELOG carry the version the programs report.
#
#   man_covers_help.sh SOURCE_DIR QUORVEL_CLI [QUORVEL]
set -euo pipefail
src=$1
cli=$2
window=${3:-}
status=0

# The page as plain text for searching: roff's escaped hyphens made plain.
page_text() { sed 's/\\-/-/g' "$src/share/man/$1"; }

# The options of a help text: the dashed words at the start of its option lines.
options_of() {
    grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*//' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[ ,]//' | sort -u
}

expect_in() {
    local page=$1 what=$2 from=$3
    if ! grep -qF -- "$what" <<<"$(page_text "$page")"; then
        echo "$page lacks $what (shown by $from)"
        status=1
    fi
}

cli_page=quorvel-cli.1
for verb in "" clean preview apply; do
    help=$("$cli" $verb --help)
    while read -r option; do
        expect_in "$cli_page" "$option" "quorvel-cli $verb --help"
    done < <(options_of <<<"$help")
    for word in clean preview apply; do
        expect_in "$cli_page" "$word" "quorvel-cli --help"
    done
done
names=$("$cli" --help | sed -nE 's/^ +[1-9] +([a-z-]+) .*/\1/p')
[[ $(wc -l <<<"$names") -eq 9 ]] || { echo "--help does not name nine rule types"; status=1; }
while read -r name; do
    expect_in "$cli_page" "$name" "quorvel-cli --help"
done <<<"$names"
for page in quorvel.1 quorvel-cli.1; do
    expect_in "$page" "EXIT STATUS" "convention"
done

version=$("$cli" --version | sed 's/^quorvel-cli //')
if [[ -n "$window" ]]; then
    help=$(QT_QPA_PLATFORM=offscreen "$window" --help)
    while read -r option; do
        expect_in quorvel.1 "$option" "quorvel --help"
    done < <(options_of <<<"$help")
    [[ "$(QT_QPA_PLATFORM=offscreen "$window" --version)" == "quorvel $version" ]] ||
        { echo "quorvel and quorvel-cli report different versions"; status=1; }
fi
for page in quorvel.1 quorvel-cli.1; do
    grep -q "^\.TH .*\"Quorvel $version\"" "$src/share/man/$page" ||
        { echo "$page is not marked Quorvel $version"; status=1; }
done
grep -q "<release version=\"$version\"" "$src/share/metainfo/org.quorvel.Quorvel.metainfo.xml" ||
    { echo "the metainfo has no release $version"; status=1; }
grep -q "^## $version " "$src/CHANGELOG.md" || { echo "CHANGELOG.md has no $version"; status=1; }
exit $status
