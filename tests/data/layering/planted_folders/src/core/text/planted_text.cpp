// A self-contained stub with external linkage, so its name must stay unique within a program.
int planted_text() { return 0; }
