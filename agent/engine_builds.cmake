# The engine's two builds with the real bridge below them: the test links
# the whole stack and reaches H2 through the Java VM.
if(TARGET engine_builds_test)
  target_link_libraries(engine_builds_test PRIVATE qengine)
endif()
