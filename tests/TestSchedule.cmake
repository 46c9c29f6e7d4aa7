# Read by ctest after the discovered tests. A parallel run starts the longest tests first, so they
# run beside the many short ones instead of after them; ctest's own timings of an earlier run in
# the same build folder take over once there are some. The figures are seconds of a sanitizer
# build, rounded: only their order matters.
#
# A run of the real executable keeps more than one core busy (the game and its software
# rasteriser's threads, a second game for a session), so it counts for more than one of ctest's
# --parallel slots; not for all its threads, which draw in bursts between stretches where the race
# runs at its own pace. Counted for more, the runs of the executable queue in waves and the whole
# run waits on them.

# regex of test names, cost, processors; the first that matches wins.
set(velkaro_schedule
  "^GarageRunTest\\.AFinalDrive"                    300 2
  "^FrontEndRun\\."                                 250 2
  "^GarageRunTest\\.(AKeyRemapped|ALapRecord)"      220 2
  "^SessionRunTest\\.TwoGames"                      220 4
  "^ExecutableTest\\.(Restart|ARace)"               200 2
  "^(ExecutableTest|GarageRunTest|SessionRunTest)\\."  80 2
  "^(SampleDriving|SampleContent|ContentTool)\\."    90 1
  "^Generators/SampleContentGeneration"              60 1
  "^SampleTracks/"                                   60 1
  "^Threads/"                                        50 1
)

foreach(velkaro_list IN ITEMS test_e2e_TESTS test_tools_content_TESTS test_game_app_race_TESTS
                              test_game_vehicles_TESTS test_game_app_TESTS test_game_app_net_TESTS)
  foreach(velkaro_test IN LISTS ${velkaro_list})
    set(velkaro_rules ${velkaro_schedule})
    while(velkaro_rules)
      list(POP_FRONT velkaro_rules velkaro_regex velkaro_cost velkaro_processors)
      if(velkaro_test MATCHES "${velkaro_regex}")
        set_tests_properties("${velkaro_test}" PROPERTIES COST ${velkaro_cost} PROCESSORS ${velkaro_processors})
        break()
      endif()
    endwhile()
  endforeach()
endforeach()
