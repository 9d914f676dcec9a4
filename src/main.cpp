// Entry point of the Ulvetra desktop host.
int main() { return 0; }
