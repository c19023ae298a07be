// The library that holds the test programs' precompiled headers; it has no code of its own.
namespace dunmora::tests {
int precompiled_headers_owner = 0;
}  // namespace dunmora::tests
