# Run by cpack before it packs a build configured without PROGRAMMATEUR_DEBIAN_PACKAGE.
message(FATAL_ERROR "This build installs the service's files under its prefix and is not hardened as a "
                    "Debian package: build the package with scripts/build-package")
