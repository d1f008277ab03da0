// implemented by the library-files work
