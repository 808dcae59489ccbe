/* The baseline of the whole-program runs: a C program that only exits. What
   its run costs is starting a process that loads the C library and ending
   it; a program's time over this one is what the program itself adds. */
int main(void) {
  return 0;
}
