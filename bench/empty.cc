// The cheapest Windows console program: what starting any program costs.
int wmain() { return 0; }
