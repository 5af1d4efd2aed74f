// A test program whose every source is left out of this build (see the posix_only.* tests): it is
// not built, only named, so that its module's settings for it still apply.
int main() { return 0; }
