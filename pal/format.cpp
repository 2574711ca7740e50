// Provided in a later change.
