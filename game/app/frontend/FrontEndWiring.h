#pragma once
// Joins the front end's screens to each other: each screen names the ones it leads to through a
// hook, and this fills every such hook with the real screen. Once, by the application, before the
// first screen opens; tests that walk the menus call it too.

void InstallFrontEndWiring();
