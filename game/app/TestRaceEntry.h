#pragma once
// A race opened straight from start-up for the end-to-end runs, until the race selection screens
// land: the environment's VELKARO_TEST_RACE names the track by its display name.

// The player in the first car and three drivers in the next ones, two laps, behind the loading
// screen. False (nothing opened) when the track or the cars are not there.
bool OpenTestRace(const char* trackName);
