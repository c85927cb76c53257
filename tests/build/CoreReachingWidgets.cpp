// Built only by the test that expects it to fail: the core links no widgets, so this include
// must not resolve.
#include <QLabel>
