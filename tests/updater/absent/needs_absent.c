// A program that cannot start: the loader does not find its library.
int kvo_absent_answer(void);
int main(void) { return kvo_absent_answer() == 42 ? 0 : 1; }
