// Lies outside the core folder, yet holds just a constant-returning function without dependencies.
int planted_forgotten() { return 0; }
