// Defines one external symbol and refers to none, so linking it pulls in nothing else.
int planted_localisation() { return 0; }
