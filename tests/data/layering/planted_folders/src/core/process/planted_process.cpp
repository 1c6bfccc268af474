// Stands alone with no includes, so it depends on no other folder.
int planted_process() { return 0; }
