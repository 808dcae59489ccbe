# A test whose tool is not installed is not left out of the run: it stands in
# as this test, which fails and names what to install.
#   cmake -DWHAT=<what cannot be tested> -DPACKAGES=<Debian packages> -P missing_tool.cmake
message(FATAL_ERROR "${WHAT} cannot be tested here: install ${PACKAGES} (apt-get install ${PACKAGES}) and configure again")
