#include "engine/par2_step.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/engine_support.hpp"
#include "platform/parallel.hpp"

namespace quorvel {

namespace {

constexpr TextView kPar2Extension = U".par2";

bool namedAsPar2(const Text& name) {
    if (name.size() <= kPar2Extension.size())
        return false;
    const std::size_t from = name.size() - kPar2Extension.size();
    for (std::size_t i = 0; i < kPar2Extension.size(); ++i) {
        if (lowerChar(name[from + i]) != kPar2Extension[i])
            return false;
    }
    return true;
}

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// A recorded name as it can be shown on one line: control characters as "?".
Text shown(const Text& name) {
    Text out = name;
    for (char32_t& c : out) {
        if (isControl(c))
            c = U'?';
    }
    return out;
}

// Why a recorded name is not used at all, or nothing when it may be.
const char32_t* whyIgnored(const Text& name, std::vector<TextView>& parts) {
    parts.clear();
    if (name.empty())
        return U"it is empty";
    for (const char32_t c : name) {
        if (c == 0)
            return U"it holds a NUL character";
        if (isControl(c))
            return U"it holds a control character";
    }
    if (name.front() == kDirSeparator)
        return U"it is an absolute path";
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = name.find(kDirSeparator, from);
        const TextView part =
            TextView(name).substr(from, to == Text::npos ? Text::npos : to - from);
        if (part.empty())
            return U"it has an empty part";
        if (part == U"..")
            return U"it has a \"..\" part";
        parts.push_back(part);
        if (to == Text::npos)
            break;
        from = to + 1;
    }
    if (parts.back() == U".")
        return U"it names no file";
    return nullptr;
}

// The name up to its last dot (the whole name when it has none, or only a leading one).
TextView baseOf(const Text& name) {
    const std::size_t dot = name.rfind(U'.');
    if (dot == Text::npos || dot == 0)
        return name;
    return TextView(name).substr(0, dot);
}

struct MatchKey {
    std::uint64_t length;
    Md5Digest md5;
    bool operator<(const MatchKey& o) const {
        return length != o.length ? length < o.length : md5 < o.md5;
    }
};

// Reads the PAR2 files `names` of `where` as the folder the user gave names them ("sub/x.par2"
// below it): the same files, from that folder, so what is told of them and the set a row is
// named from carry their path from there.
Par2Sets readAsShown(Par2Names& source, const UserServices& ui, const Text& where,
                     std::vector<Text> names) {
    const std::size_t below = ui.shownName(where, names.front()).size() - names.front().size();
    const Text folder = where.substr(where.size() - below);
    for (Text& name : names)
        name.insert(0, folder);
    return source.readSets(where.substr(0, where.size() - below), names);
}

}  // namespace

Par2NameStep::Par2NameStep(Par2Names& source, Notice tell)
    : source_(source), tell_(std::move(tell)) {}

void Par2NameStep::placeDescriptions(Platform& platform, const Text& where, Par2Sets sets,
                                     std::vector<Description>& here) {
    for (const Text& notice : sets.notices)
        tell_(notice);
    std::vector<TextView> parts;
    for (Par2FileDescription& d : sets.files) {
        if (const char32_t* why = whyIgnored(d.name, parts)) {
            tell_(U"The PAR2 set " + d.setFile + U" names a file \"" + shown(d.name) +
                  U"\", which is not used: " + why + U".");
            continue;
        }
        Description kept{Text(parts.back()), d.length, d.firstBlockMd5, d.setFile};
        if (parts.size() > 1) {
            // Its folders count only as a folder already below the directory, which the walk
            // would enter: no hidden one, and never through a symbolic link.
            Text folder = where;
            bool there = true;
            for (std::size_t i = 0; i + 1 < parts.size() && there; ++i) {
                there = parts[i].front() != U'.';
                folder.append(parts[i]);
                folder.push_back(kDirSeparator);
            }
            if (there) {
                try {
                    there = (platform.fs.attributes(folder) & FileAttribute::kDirectory) != 0;
                } catch (const RunError&) {
                    there = false;
                }
            }
            if (there) {
                below_[folder].push_back(std::move(kept));
                continue;
            }
        }
        here.push_back(std::move(kept));
    }
}

void Par2NameStep::prepare(Platform& platform, const Text& dir, const NameTable& table) {
    named_.clear();
    following_.clear();
    inSet_.assign(table.size(), false);
    Text where = dir;
    ensureTrailingSeparator(where);

    std::vector<Description> descriptions;
    if (auto inherited = below_.find(where); inherited != below_.end()) {
        descriptions = std::move(inherited->second);
        below_.erase(inherited);
    }
    std::vector<Text> par2Files;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (namedAsPar2(table[i].original)) {
            par2Files.push_back(table[i].original);
            inSet_[i] = true;
        }
    }
    if (!par2Files.empty()) {
        filesRead_ += par2Files.size();
        placeDescriptions(platform, where, readAsShown(source_, platform.ui, where, par2Files),
                          descriptions);
    }
    if (descriptions.empty())
        return;

    // The probes of the rows not named by the sets: length, and MD5 where asked.
    std::vector<std::optional<FileProbe>> probes(table.size());
    std::unordered_set<Text> setNames;
    std::unordered_set<std::uint64_t> lengths;
    auto learn = [&](std::size_t from) {
        for (std::size_t d = from; d < descriptions.size(); ++d) {
            setNames.insert(descriptions[d].name);
            // An empty file matches every empty file: nothing tells two apart.
            if (descriptions[d].length > 0)
                lengths.insert(descriptions[d].length);
        }
    };
    learn(0);
    const auto wanted = [&](std::uint64_t length) { return lengths.count(length) > 0; };
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (inSet_[i])
            continue;
        if (setNames.count(table[i].original) > 0) {
            inSet_[i] = true;
            continue;
        }
        rows.push_back(i);
    }
    probeRows(platform.ui, where, table, rows, wanted, probes);
    std::vector<Text> found;  // files that turned out to be PAR2 files
    for (const std::size_t i : rows) {
        if (probes[i] && probes[i]->par2) {
            found.push_back(table[i].original);
            inSet_[i] = true;
            probes[i].reset();
        }
    }
    if (!found.empty()) {
        filesRead_ += found.size();
        const std::size_t before = descriptions.size();
        placeDescriptions(platform, where, readAsShown(source_, platform.ui, where, found),
                          descriptions);
        learn(before);
        rows.clear();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (inSet_[i] || !probes[i])
                continue;
            if (setNames.count(table[i].original) > 0) {
                inSet_[i] = true;
                probes[i].reset();
            } else if (!probes[i]->firstBlockMd5 && wanted(probes[i]->length)) {
                rows.push_back(i);
            }
        }
        probeRows(platform.ui, where, table, rows, wanted, probes);
    }

    // The descriptions to match: each once (two sets may describe the same file), leaving out
    // those whose name a file of the directory bears already.
    std::unordered_set<Text> present;
    for (const NameRow& row : table)
        present.insert(row.original);
    std::map<MatchKey, std::vector<std::size_t>> byContent;
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& desc = descriptions[d];
        if (desc.length == 0 || present.count(desc.name) > 0)
            continue;
        std::vector<std::size_t>& same = byContent[{desc.length, desc.firstBlockMd5}];
        const bool repeated = std::any_of(same.begin(), same.end(), [&](std::size_t other) {
            return descriptions[other].name == desc.name;
        });
        if (!repeated)
            same.push_back(d);
    }
    std::map<std::size_t, std::vector<std::size_t>> rowsOf;  // description -> rows matching it
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!probes[i] || !probes[i]->firstBlockMd5)
            continue;
        const auto hit = byContent.find({probes[i]->length, *probes[i]->firstBlockMd5});
        if (hit == byContent.end())
            continue;
        inSet_[i] = true;
        if (hit->second.size() > 1) {
            tell_(U"The file " + platform.ui.shownName(where, table[i].original) + U" matches " +
                  decodeUtf8(std::to_string(hit->second.size())) +
                  U" files the PAR2 sets describe; it keeps its name.");
            continue;
        }
        rowsOf[hit->second.front()].push_back(i);
    }
    for (const auto& [d, rows] : rowsOf) {
        if (rows.size() == 1) {
            named_.emplace(rows.front(), descriptions[d]);
            continue;
        }
        Text list;
        for (const std::size_t i : rows)
            list += (list.empty() ? U"" : U", ") + platform.ui.shownName(where, table[i].original);
        tell_(U"The files " + list + U" have the same length and first 16 KiB as \"" +
              shown(descriptions[d].name) + U"\" of the PAR2 set " + descriptions[d].setFile +
              U"; they keep their names.");
    }
}

void Par2NameStep::probeRows(UserServices& ui, const Text& where, const NameTable& table,
                             const std::vector<std::size_t>& rows,
                             const std::function<bool(std::uint64_t)>& wantMd5,
                             std::vector<std::optional<FileProbe>>& probes) {
    // Each probe writes its own row's slot alone; the lengths asked for are only read.
    const std::size_t threads = rows.size() >= kRowsForThreads ? usableThreads(4) : 1;
    for (std::size_t from = 0; from < rows.size(); from += kProbeChunk) {
        if (from > 0) {
            ui.processPendingEvents();
            if (ui.stopRequested())
                return;  // the files not probed keep their names; the row loop stops too
        }
        const std::size_t to = std::min(rows.size(), from + kProbeChunk);
        inParallel(threads, [&](std::size_t part) {
            for (std::size_t k = from + part; k < to; k += threads) {
                const std::size_t i = rows[k];
                probes[i] = source_.probe(where + table[i].original, wantMd5);
            }
        });
        filesRead_ += to - from;
    }
}

const Text* Par2NameStep::nameToClean(std::size_t row) const {
    const auto it = named_.find(row);
    return it == named_.end() ? nullptr : &it->second.name;
}

void Par2NameStep::followRenamed(NameTable& table) {
    if (named_.empty())
        return;
    // The base names of the files renamed, each to the row it is the base of; a base two of
    // them share is nobody's to follow.
    constexpr std::size_t kShared = static_cast<std::size_t>(-1);
    std::unordered_map<Text, std::size_t> bases;
    for (const auto& [row, desc] : named_) {
        if (row >= table.size())
            continue;
        const NameRow& r = table[row];
        if (r.proposed.empty() || r.proposed == r.original)
            continue;
        const auto [it, fresh] = bases.emplace(Text(baseOf(r.original)), row);
        if (!fresh)
            it->second = kShared;
    }
    if (bases.empty())
        return;
    Text prefix;
    for (std::size_t j = 0; j < table.size(); ++j) {
        if (j < inSet_.size() && inSet_[j])
            continue;
        NameRow& row = table[j];
        if (row.proposed.empty())
            continue;
        // The longest base the name begins with, followed by a dot.
        for (std::size_t dot = row.original.rfind(U'.'); dot != Text::npos && dot > 0;
             dot = row.original.rfind(U'.', dot - 1)) {
            prefix.assign(row.original, 0, dot);
            const auto it = bases.find(prefix);
            if (it == bases.end())
                continue;
            if (it->second == kShared)
                break;
            const NameRow& leader = table[it->second];
            row.proposed = Text(baseOf(leader.proposed)) + row.original.substr(dot);
            following_.emplace(j, named_.at(it->second).setFile);
            break;
        }
    }
}

const Text* Par2NameStep::setFileOf(std::size_t row) const {
    if (const auto it = named_.find(row); it != named_.end())
        return &it->second.setFile;
    if (const auto it = following_.find(row); it != following_.end())
        return &it->second;
    return nullptr;
}

}  // namespace quorvel
