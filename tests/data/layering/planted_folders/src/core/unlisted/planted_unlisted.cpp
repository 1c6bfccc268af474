// Needs no header, so only its place in the tree sets it apart from its siblings.
int planted_unlisted() { return 0; }
