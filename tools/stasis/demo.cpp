#include "demo.h"
#include <ostream>
namespace stasis::tool {
int runDemo(const std::string &, std::ostream &) { return 0; }
}
