// The program that the test programs' precompiled header is made for (nb_test_prelude in
// cmake/NbTargets.cmake); it does nothing.
int main() { return 0; }
