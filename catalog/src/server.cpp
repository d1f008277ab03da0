// implemented by the catalogue work
