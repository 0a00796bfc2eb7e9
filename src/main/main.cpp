#include "common/fatal.hpp"

int main(int argc, char** argv) {
  velto::set_thread_name("main");
  return 0;
}
