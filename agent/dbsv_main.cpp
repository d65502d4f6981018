/* Program entry (placeholder until start-up lands). */
#include <cstdio>

int main() { return 1; }
