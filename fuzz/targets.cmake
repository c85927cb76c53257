# The fuzz targets, each Fuzz<name>.cpp with its inputs in corpus/<name> and crashes/<name>.
set(ALEACAST_FUZZ_TARGETS LineBuffer ShowReceivedRoll PlayerName WireText WebRequest)
