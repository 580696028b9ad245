# The shipped set-up module on a machine with the DMI identity of an
# AG7648 (DNI, AG7648): it loads and declares the board's buses.
setup_module=ag7648-i2c-setup
board="Delta AG7648 (DNI)"
. /tests/ag7648-i2c-setup/board-buses.inc
