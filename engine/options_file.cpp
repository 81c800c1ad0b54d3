// Placeholder until the options-file module lands.
