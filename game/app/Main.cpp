#include "game/app/DrivingGameApp.h"
#include "game/app/Entry.h"

namespace {
CDrivingGameApp s_app;  // the one application object, published by its base constructor
}

int main() { return VelkaroMain(s_app); }
