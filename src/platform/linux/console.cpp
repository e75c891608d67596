// Keyboard and screen services on the controlling terminal.
