#!/usr/bin/env bash
# Fails when a static library refers to the C library's file-system or process calls, or to the
# C++ library's file system and file streams:  tests/engine_purity.sh LIBRARY [NM]
# The engine reaches disk and user only through the platform interfaces, so none of these may
# be among its undefined symbols (`nm --undefined-only`).
set -euo pipefail
library=${1:?usage: tests/engine_purity.sh LIBRARY [NM]}
nm=${2:-nm}

# C calls, each also in its 64-bit form (open64, stat64, ...).
calls=(
    open openat openat2 creat fopen freopen fdopen close
    rename renameat renameat2 unlink unlinkat remove
    chdir fchdir getcwd chroot
    opendir fdopendir readdir readdir_r closedir scandir scandirat nftw ftw glob
    stat lstat fstat fstatat newfstatat statx statfs fstatfs statvfs fstatvfs
    __xstat __lxstat __fxstat __fxstatat
    access faccessat euidaccess eaccess
    mkdir mkdirat rmdir mkdtemp mkstemp mkostemp tmpfile tempnam tmpnam
    link linkat symlink symlinkat readlink readlinkat realpath canonicalize_file_name
    chmod fchmod fchmodat chown fchown lchown fchownat
    truncate ftruncate utime utimes futimes lutimes utimensat futimens
    fork vfork clone clone3 execl execle execlp execv execve execvp execvpe fexecve
    posix_spawn posix_spawnp system popen pclose syscall
)
pattern="^($(IFS='|'; echo "${calls[*]}"))(64)?(@.*)?$"
# std::filesystem and the file streams, by their mangled names.
cxx='St10filesystem|St13basic_filebuf|St14basic_ifstream|St14basic_ofstream|St13basic_fstream'

undefined=$("$nm" --undefined-only --format=posix "$library" | awk 'NF >= 2 { print $1 }' | sort -u)
found=$(grep -E "$pattern" <<<"$undefined" || true)
found+=$'\n'$(grep -E "$cxx" <<<"$undefined" || true)
found=$(sed '/^$/d' <<<"$found")
if [[ -n "$found" ]]; then
    echo "$library refers to calls that reach the disk or other processes:"
    echo "$found" | c++filt 2>/dev/null || echo "$found"
    exit 1
fi
echo "$library: none of the $(wc -l <<<"$undefined") undefined symbols reaches the disk or other processes"
