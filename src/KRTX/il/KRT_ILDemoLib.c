/* A shared library for the loader's tests: one procedure and a counter of
   its own in each loaded copy. */
static int counter;
int demo_add(int a, int b) { return a + b; }
int demo_count(void) { return ++counter; }
