// Placeholder until the dry-run file system lands.
