# gdb commands for the emulated board (velquarin-sim --gdb); make debug loads
# them: gdb-multiarch -x scripts/velquarin.gdb build/firmware/velquarin.elf
#
# gdb keeps the registers and frames it read at the last stop until the
# target next stops, and neither `monitor reset …` nor `load` is a stop to
# it, although both leave the core at the reset vector. These hooks drop
# what gdb kept after each, so that `info registers` and `backtrace` show
# the board as it now is (as `maintenance flush register-cache` by hand).
define hookpost-monitor
python gdb.execute("maintenance flush register-cache", to_string=True)
end
define hookpost-load
python gdb.execute("maintenance flush register-cache", to_string=True)
end
