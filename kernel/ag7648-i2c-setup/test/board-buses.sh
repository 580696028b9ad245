# The set-up's bus logic on qemu's machine, through its test build that
# takes any machine; the shipped module on board identities: on-board-*/.
setup_module=ag7648-setup-anyboard
board="Delta AG7648"
. "${0%/*}/board-buses.inc"
