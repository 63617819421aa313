// The smallest C++ program: the process start and exit that the road benchmark's floor counts.
int main() { return 0; }
