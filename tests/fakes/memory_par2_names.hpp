// Par2Names for tests: the PAR2 files and probes of an in-memory file system, read with the
// real reader.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/memory_filesystem.hpp"
#include "platform/posix/par2_reader.hpp"

namespace quorvel::testkit {

// Par2Names over the files of an in-memory file system, read with the real reader, counting
// every file whose contents it is asked for.
class MemoryPar2Names : public Par2Names {
  public:
    explicit MemoryPar2Names(MemoryFileSystem& fs) : fs_(fs) {}

    Par2Sets readSets(const Text& dir, const std::vector<Text>& names) override {
        Par2Collector collector;
        for (const Text& name : names) {
            read.push_back(encodeUtf8(name));
            const std::string bytes = fs_.content(encodeUtf8(dir + name));
            if (bytes.compare(0, kPar2MagicSize, std::string(kPar2Magic, kPar2MagicSize)) != 0)
                continue;
            MemoryInput in(bytes.data(), bytes.size());
            collector.read(in, name);
        }
        return collector.finish();
    }
    std::optional<FileProbe> probe(const Text& path,
                                   const std::function<bool(std::uint64_t)>& wantMd5) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);  // asked from several threads
            probed.push_back(encodeUtf8(splitPath(path).name));
        }
        if (!fs_.isFile(encodeUtf8(path)))
            return std::nullopt;
        const std::string bytes = fs_.content(encodeUtf8(path));
        FileProbe p;
        p.length = bytes.size();
        p.par2 = bytes.compare(0, kPar2MagicSize, std::string(kPar2Magic, kPar2MagicSize)) == 0;
        if (wantMd5(p.length)) {
            const std::string first = bytes.substr(0, kFirstBlock);
            p.firstBlockMd5 = md5Of(first.data(), first.size());
        }
        return p;
    }

    std::vector<std::string> read;    // PAR2 files read
    std::vector<std::string> probed;  // files whose first bytes were read

  private:
    MemoryFileSystem& fs_;
    std::mutex mutex_;
};

}  // namespace quorvel::testkit
