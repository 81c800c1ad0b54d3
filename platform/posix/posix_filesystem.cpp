// Placeholder until the POSIX file system lands.
