// Gives a constant zero and keeps no state, so calls may come in any order.
int planted_settings() { return 0; }
