// The world the framework and the libraries use.
#include "panelworld.h"

namespace panel {

namespace {

World* g_world = nullptr;

QuietWorld& DefaultWorld() {
  static QuietWorld w;
  return w;
}

}  // namespace

World& TheWorld() { return g_world ? *g_world : DefaultWorld(); }

void SetWorld(World* w) {
  g_world = w;
  if (!w) DefaultWorld() = QuietWorld();
}

}  // namespace panel
