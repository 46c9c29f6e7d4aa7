#pragma once
// A race opened straight from start-up for the end-to-end runs, until the race selection screens
// land: the environment's VELKARO_TEST_RACE names the track by its display name.

// The player in the first car and three drivers in the next ones, two laps, behind the loading
// screen. With no pre-race screen to give the start, the start is given as soon as the race asks
// for it. False (nothing opened) when the track or the cars are not there.
class CDrivingGameApp;
bool OpenTestRace(CDrivingGameApp& app, const char* trackName);
