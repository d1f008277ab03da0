// A library that is never installed where the loader looks.
int kvo_absent_answer(void) { return 42; }
