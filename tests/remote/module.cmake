# The commands find the password helper beside the running program.
add_dependencies(remote_test velto-rd-password)
