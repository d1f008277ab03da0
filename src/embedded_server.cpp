// implemented by the command-interface work
