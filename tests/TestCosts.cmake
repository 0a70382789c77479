# How long the longest tests usually take (seconds, a sanitized build under ctest -j),
# so that ctest starts them first even in a fresh build directory, which has no timing
# history of its own: run last, one of them would keep the run going alone at its end.
# CTest reads this file after the suites' own test lists (TEST_INCLUDE_FILES); a name
# that no longer exists is ignored. A test that grows past these, or a new long one,
# belongs here; its figure is in build-test/Testing/Temporary/CTestCostData.txt after
# a run.
set(zentrup_test_costs
  FaultMatrix.EveryFlowFailsCleanlyWhereverTheDeviceFails                          58
  CliBatch.RetriesATransientFailureOnlyAndStopsAtTheFailureLimit                   47
  CliLinks.TransientFailuresAreRetriedRefusalsAreNot                               46
  CliInterrupt.SigintDuringAnUploadExits130AndFreesThePort                         35
  CliBatch.GoesOnAfterAFailedDeviceAndNamesTheFailure                              34
  CliLinks.TheFailureLimitStartsNoNewDevice                                        33
  NetworkUpdateTest.ASilentDeviceEndsWithTheHeaderErrorAfterAboutThirtySeconds     31
  CliBatch.ThroughAControllerAndAUnitEachListedDeviceGetsTheImage                  30
  CliVerify.EachVerdictEndsTheUpdate                                               30
  CliJson.EveryCommandWritesEventsAndEndsWithItsExitStatus                         26
  CliUpdate.AFailedTransferSaysTheDeviceMayHoldAPartialImage                       26
  CliBatch.ALoaderFamilyGoesThroughItsLoaderForEachDevice                          25
  CliVerify.ABatchReportsEachDevicesVerdict                                        25
  CliUpdate.DecliningInitializeAfterAGoodUpdateIsNoFailure                         24
  CliLinks.LinksRunAtOnceAndOneDeadLinkFailsOnlyItsDevices                         21
  UploadTest.SilentSizeStepIsSentFourTimesThenTheHeaderError                       21
  BusBatchTest.RetriesATransientFailureAndStopsAtTheFailureLimit                   20
  CliLinks.NetworkUpdatesRunAtOnceOverOnePort                                      20
  CliUpdateRoutes.LoaderFamilyTakesItsLoaderFromTheUsersDataFolder                 20
  CliUpdateRoutes.LoaderFamilyThroughItsLoaderIntoTheCommandUpload                 20
  CliRecords.EachOperationLeavesItsRecord                                          19
  LoaderRuns.TcpFailuresEndInTheEndState                                           19
  LoaderRuns.SerialDirectStageProgramsTheImageWhenNoLoaderAnswers                  16
  LoaderRuns.SerialStopsEndTheRunWithoutHandingOver                                16
  LoaderRuns.SerialIspEnterCarriesTheFirmwareCodeOnWideFrameBoards                 14
  LoaderRuns.SerialLoaderStageSendsTheLoaderThenTheCommandUploadTheImage           14
  LoaderRuns.SerialPortThatDoesNotOpenEndsInTheEndStateThroughTheDirectStage       14
  CliBatch.ALostLinkFailsTheDeviceAndTheBatchConnectsAgain                         13
  CliRecords.ABatchKilledHalfwayLeavesASoundRecord                                 12
  CliUpdate.UploadsTheImageShowsProgressAndInitializes                             12
  LoaderRuns.TcpLoaderStageHandsOverToTheCommandUploadForAnOlderLoader             12
  WireTraceTest.SerialVersionAndUploadAreTracedByteForByte                         12
  CliRecords.AClosedStandardOutputStopsNoUpdate                                    11
  CliTools.TerminalTalksToAnAtModule                                               11
  UploadTest.ClosingTheWindowDuringTheUploadAsksThenStopsItAndCloses               11
  UploadTest.FailedStartStopsTheUploadExceptForFamiliesThatIgnoreIt                11
  CliTools.CardsOnAController                                                      10
  CliUpdate.UploadsThroughAControllerWithoutInitializing                           10
  CliUpdateRoutes.CommandUploadThroughANetworkControlUnit                          10
  LoaderRuns.SerialImageLengthUnansweredWarnsAndStillHandsOver                     10
  UploadTest.BlockRefusedOnceIsSentAgainAtRealPauses                               10
  LoaderRuns.TcpLoaderStageHandsOverToTheNetworkUpdateForANewLoader                9
  LoaderUpdate.SerialDirectStageProgramsTheImageFromItsBytes                       9
  ServiceRecordPostgres.ARestartLosesNothingAndAStalledServerHoldsNothingUp        9
  NcuChunkedWrite.UnansweredChunkIsResentAtHalfSize                                8
)
while(zentrup_test_costs)
  list(POP_FRONT zentrup_test_costs name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
